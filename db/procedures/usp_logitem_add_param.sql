-- Stores one parameter of a log item stored by usp_logitem_add.
CREATE PROCEDURE usp_logitem_add_param
  @ai_logitem_id   uniqueidentifier,
  @ac_param_name   varchar(255),
  @ac_param_value  varchar(1024),
  @ai_value_id     int = NULL OUTPUT
AS
INSERT INTO logitem_param (logitem_id, param_name, param_value)
VALUES (@ai_logitem_id, @ac_param_name, @ac_param_value);
SELECT last_insert_rowid() AS "@ai_value_id";
