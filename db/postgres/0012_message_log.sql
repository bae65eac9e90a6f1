-- The blob mover's log messages, as on the embedded provider: one row per message, in the order they came.
-- log_id is the log id the caller passed (NULL for a call without one), severity 1 information, 2 warning,
-- 3 error.
CREATE TABLE IF NOT EXISTS log_message (
  log_message_id  serial PRIMARY KEY,
  log_id          integer,
  message         text NOT NULL,
  severity        integer NOT NULL,
  application     varchar(64),
  logged          timestamp NOT NULL DEFAULT (now() AT TIME ZONE 'UTC')
);

-- A log message without a log id; returns the new row's id, the log id of the caller's next message.
CREATE OR REPLACE FUNCTION usp_log_message(message varchar, severity integer) RETURNS integer AS $$
  INSERT INTO log_message (message, severity)
  VALUES (usp_log_message.message, usp_log_message.severity)
  RETURNING log_message_id;
$$ LANGUAGE sql;

-- A log message with the caller's log id and application name; returns the new row's id.
CREATE OR REPLACE FUNCTION usp_log_message(log_id integer, message varchar, severity integer, application varchar)
RETURNS integer AS $$
  INSERT INTO log_message (log_id, message, severity, application)
  VALUES (usp_log_message.log_id, usp_log_message.message, usp_log_message.severity, usp_log_message.application)
  RETURNING log_message_id;
$$ LANGUAGE sql;
