-- The data-collection agent's jobs, as on the embedded provider: one row per request for a collection run
-- ("Scheduled" from the agent's dial-up timer, "Service Monitor" from the service monitor).
CREATE TABLE IF NOT EXISTS backhaul_job (
  job_id     serial PRIMARY KEY,
  job_name   varchar(64) NOT NULL,
  requested  timestamp NOT NULL DEFAULT now()
);

CREATE OR REPLACE FUNCTION usp_backhaul_insert_job(job_name varchar) RETURNS void AS $$
  INSERT INTO backhaul_job (job_name) VALUES (usp_backhaul_insert_job.job_name);
$$ LANGUAGE sql;
