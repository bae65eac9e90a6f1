-- One row of the local media assistant's inventory: a playlist line naming its media file. The dates are the
-- assistant's fixed ones (always shown, never expiring).
CREATE PROCEDURE usp_lma_add_graphic_ad
  @file_name varchar(64)
AS
INSERT INTO graphic_ads (file_name, last_used, start_datetime, end_datetime, play_list_name)
  VALUES (@file_name, qz_datetime('10/23/1961 01:01:01.001'), qz_datetime('10/23/1961 01:01:01.001'),
          qz_datetime('10/23/2050 01:01:01.001'), 'lma_playlist');
