-- The takes of the screenplay due after @start up to and including @end (date texts, UTC), by play time and
-- track. The start is exclusive: the reader moves it to the last play time it handed over. @out_of_data is
-- accepted for the callers and not used.
CREATE PROCEDURE usp_read_screenplay
  @start varchar(23),
  @end varchar(23),
  @out_of_data int = 0
AS
SELECT Track, ActID, Priority, Play_Time, Duration, Parameters, File_Name, Edit_ID, National_Local, Plot_ID,
       Alternate_ID, Paging
FROM screenplay
WHERE Play_Time > qz_datetime(@start) AND Play_Time <= qz_datetime(@end)
ORDER BY Play_Time, Track, screenplay_id;
