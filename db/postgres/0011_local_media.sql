-- The local media assistant, as on the embedded provider: the site's local advertising graphics (one row per playlist line, naming a
-- numbered media file of the media folder) and the assistant's texts in each language it offers.
CREATE TABLE IF NOT EXISTS graphic_ads (
  graphic_ad_id   serial PRIMARY KEY,
  file_name       varchar(64) NOT NULL,
  last_used       timestamp,
  start_datetime  timestamp,
  end_datetime    timestamp,
  play_list_name  varchar(64)
);

CREATE TABLE IF NOT EXISTS lma_local_assistant_languages (
  language_id  int NOT NULL PRIMARY KEY,
  language     varchar(64)
);

CREATE TABLE IF NOT EXISTS lma_language_text (
  language_id    int NOT NULL,
  expression_id  int NOT NULL,
  string         varchar(512)
);
CREATE INDEX IF NOT EXISTS lma_language_text_by_language ON lma_language_text (language_id, expression_id);

INSERT INTO lma_local_assistant_languages (language_id, language) VALUES (1033, 'English (American)');
INSERT INTO lma_language_text (language_id, expression_id, string) VALUES
  (1033, 12, 'Welcome to the Local Media Assistant'),
  (1033, 13, 'This assistant replaces the site''s local advertising graphics with the graphic files and the playlist on your disks. Choose your language and press Next.'),
  (1033, 14, 'Language:'),
  (1033, 15, 'Please insert the disk with the playlist into drive A: and press Next.'),
  (1033, 16, 'Playlist Import'),
  (1033, 20, 'Transfer Graphic Files'),
  (1033, 21, 'Please insert the first disk with the graphic files into drive A: and press Transfer Graphic Files. Insert each further disk and press the button again until every lamp is lit.'),
  (1033, 22, 'Transfer Graphic Files'),
  (1033, 23, 'The new graphics are in place. Press Finished to close the assistant.'),
  (1033, 24, 'Finished'),
  (1033, 25, 'The assistant could not complete the last step. The site''s graphics are unchanged unless the finish page was shown.'),
  (1033, 26, 'Local Media Assistant'),
  (1033, 27, 'The playlist could not be read. Please insert the disk with the file playlist.txt into drive A: and try again.'),
  (1033, 28, 'The graphic files exceed the space of %u bytes reserved for them (%u bytes with this file, %u allowed).'),
  (1033, 29, 'Show Whole Playlist'),
  (1033, 30, 'Show File Transfer List'),
  (1033, 31, 'Copy error.  An error occurred attempting to copy the file named %s to %s. Please ensure the source file is valid.'),
  (1033, 32, 'Did not find any files to transfer.  Please ensure the source disk contains files that are identified in the playlist.'),
  (1033, 33, 'The playlist contains a blank line or invalid filename. Fix the playlist and try again.'),
  (1033, 36, 'The playlist contains an invalid file name %s. Ensure the extension is either png or tga.  Fix the playlist and try again.'),
  (1033, 37, 'The media folder of the site is not configured or does not exist. No graphics can be transferred.');

CREATE OR REPLACE FUNCTION usp_lma_add_graphic_ad(file_name varchar) RETURNS void AS $$
  INSERT INTO graphic_ads (file_name, last_used, start_datetime, end_datetime, play_list_name)
    VALUES (usp_lma_add_graphic_ad.file_name, '1961-10-23 01:01:01.001', '1961-10-23 01:01:01.001',
            '2050-10-23 01:01:01.001', 'lma_playlist');
$$ LANGUAGE sql;

CREATE OR REPLACE FUNCTION usp_lma_language_text(p_language_id int)
RETURNS TABLE (language_id int, expression_id int, string varchar) AS $$
  SELECT t.language_id, t.expression_id, t.string
    FROM lma_language_text t
    WHERE t.language_id = p_language_id
      AND EXISTS (SELECT 1 FROM lma_local_assistant_languages l WHERE l.language_id = p_language_id)
    ORDER BY t.ctid;
$$ LANGUAGE sql;
