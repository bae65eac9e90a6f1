-- Stores one context of a log item stored by usp_logitem_add.
CREATE PROCEDURE usp_logitem_add_context
  @ai_logitem_id     uniqueidentifier,
  @ai_index          int,
  @ac_object_guid    uniqueidentifier,
  @ac_object_iid     uniqueidentifier,
  @ac_function_name  varchar(255),
  @ac_file_name      varchar(255),
  @ai_line_number    int,
  @ac_description    varchar(1024),
  @ai_context_id     int = NULL OUTPUT
AS
INSERT INTO logitem_context (logitem_id, context_index, object_guid, object_iid, function_name, file_name,
                             line_number, description)
VALUES (@ai_logitem_id, @ai_index, @ac_object_guid, @ac_object_iid, @ac_function_name, @ac_file_name,
        @ai_line_number, @ac_description);
SELECT last_insert_rowid() AS "@ai_context_id";
