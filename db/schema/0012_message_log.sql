-- The blob mover's log messages (usp_log_message): one row per message, in the order they came. log_id is the
-- log id the caller passed (the id returned for its previous message; NULL for a call without one), severity
-- 1 information, 2 warning, 3 error.
CREATE TABLE log_message (
  log_message_id  INTEGER PRIMARY KEY,
  log_id          INT,
  message         VARCHAR(4000) NOT NULL,
  severity        INT NOT NULL,
  application     VARCHAR(64),
  logged          DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
