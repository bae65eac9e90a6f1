-- The take on air now on a track: the latest row whose play time has come and whose duration (thirtieths of
-- a second; 0 or less: until the track's next row) has not run out. No row when nothing is on air.
CREATE PROCEDURE usp_get_current_screenplay_act
  @track int
AS
SELECT ActID, Paging
FROM screenplay s
WHERE s.Track = @track
  AND s.Play_Time <= strftime('%Y-%m-%d %H:%M:%f', 'now')
  AND (s.Duration <= 0 OR julianday(s.Play_Time) + s.Duration / 2592000.0 > julianday('now'))
ORDER BY s.Play_Time DESC, s.screenplay_id DESC
LIMIT 1;
