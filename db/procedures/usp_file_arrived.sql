-- The arrival command a file receiver may run once its file is in place: records where it arrived.
CREATE PROCEDURE usp_file_arrived
  @file_path  varchar(1024),
  @note       varchar(255) = NULL
AS
INSERT INTO file_arrival (file_path, note) VALUES (@file_path, @note);
