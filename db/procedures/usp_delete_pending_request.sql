-- A file has arrived: the site no longer waits for it.
CREATE PROCEDURE usp_delete_pending_request
  @file_name  varchar(260)
AS
DELETE FROM pending_request WHERE file_name = @file_name;
