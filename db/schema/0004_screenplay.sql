-- The screenplay: takes by track and play time (UTC); Duration in thirtieths of a second. Acts listed in
-- proxy_act are built as proxy acts.
CREATE TABLE screenplay (
  screenplay_id   INTEGER PRIMARY KEY,
  Track           INT NOT NULL,
  ActID           INT NOT NULL,
  Priority        INT NOT NULL DEFAULT 0,
  Play_Time       DATETIME NOT NULL,
  Duration        INT NOT NULL DEFAULT 0,
  Parameters      VARCHAR(255),
  File_Name       VARCHAR(255),
  Edit_ID         INT,
  National_Local  INT,
  Plot_ID         INT,
  Alternate_ID    INT,
  Paging          BIT NOT NULL DEFAULT 0
);

CREATE INDEX screenplay_play_time ON screenplay (Play_Time, Track);

CREATE TABLE proxy_act (
  act_id  INT PRIMARY KEY
);
