-- The data-collection agent's jobs: one row per request for a collection run ("Scheduled" from the agent's
-- dial-up timer, "Service Monitor" from the service monitor), in the order they were made.
CREATE TABLE backhaul_job (
  job_id        INTEGER PRIMARY KEY,
  job_name      VARCHAR(64) NOT NULL,
  requested     DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
