-- A transfer ended incomplete: keeps the list of fragments still missing (the fragment list's "Frags"
-- bytes). Returns the number of lists kept for that file.
CREATE PROCEDURE usp_add_packet_data
  @file_name   varchar(260),
  @version_no  int,
  @system_id   varchar(15),
  @tx_id       int,
  @bitmask     image
AS
INSERT INTO packet_data (file_name, version_no, system_id, tx_id, bitmask)
VALUES (@file_name, @version_no, @system_id, @tx_id, @bitmask);
SELECT COUNT(*) AS RETURN_VALUE FROM packet_data WHERE file_name = @file_name;
