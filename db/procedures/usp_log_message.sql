-- A log message of the blob mover, in either of its two forms: (message, severity) without a log id, or
-- (log id, message, severity, application name). Records it in log_message and returns the new row's id,
-- the log id of the caller's next message.
CREATE PROCEDURE usp_log_message
  @log_id_or_message      varchar(4000),
  @message_or_severity    varchar(4000),
  @severity               int = NULL,
  @application            varchar(64) = NULL
AS
IF (@severity IS NULL) INSERT INTO log_message (message, severity)
VALUES (@log_id_or_message, CAST(@message_or_severity AS INTEGER));
IF (@severity IS NOT NULL) INSERT INTO log_message (log_id, message, severity, application)
VALUES (CAST(@log_id_or_message AS INTEGER), @message_or_severity, @severity, @application);
SELECT last_insert_rowid() AS RETURN_VALUE;
