-- The program listing: channels in showing order and their programs (air times UTC, durations in minutes);
-- a message channel has a grid_source_id above 100000 and no channel number or call letters, its message
-- in a program row's title. Filler images fill empty space in a listing page.
CREATE TABLE grid_channel (
  grid_source_id  INT PRIMARY KEY,
  channel         VARCHAR(16),
  call_letters    VARCHAR(16),
  channel_name    VARCHAR(64),
  source_type     INT NOT NULL DEFAULT 0,  -- 2 pay-per-view
  logo            VARCHAR(260),            -- an image name under the media folder
  show_order      INT NOT NULL DEFAULT 0
);

CREATE TABLE grid_program (
  program_id      INTEGER PRIMARY KEY,
  grid_source_id  INT NOT NULL,
  air_date_time   DATETIME NOT NULL,
  duration        INT NOT NULL,
  can_expand      INT NOT NULL DEFAULT 0,
  Title_ID        INT,
  prog_type       INT NOT NULL DEFAULT 0,  -- 1 movie
  title           VARCHAR(255),
  rating          VARCHAR(16),
  file_override   VARCHAR(260),
  header_text     VARCHAR(1024),
  footer_text     VARCHAR(1024),
  synopsis        VARCHAR(2048)
);

CREATE INDEX grid_program_air ON grid_program (grid_source_id, air_date_time);

CREATE TABLE grid_filler_image (
  filename  VARCHAR(260),
  width     INT,
  height    INT
);

-- Present (even empty) to have listing scenes measure their rows instead of taking a fixed height.
CREATE TABLE temp_grid_metrics (
  metric_name   VARCHAR(64),
  metric_value  INT
);

-- The rotation of each grid act: scenes by instance id in sequence, each with the number of items to read
-- ahead; the position of the next entry is kept per act.
CREATE TABLE grid_rotation (
  rotation_id  INTEGER PRIMARY KEY,
  act_id       INT NOT NULL,
  seq_order    INT NOT NULL DEFAULT 0,
  instance_id  INT NOT NULL,
  cache_size   INT NOT NULL DEFAULT 1
);

CREATE TABLE grid_rotation_position (
  act_id    INT PRIMARY KEY,
  position  INT NOT NULL
);

-- The demo's promotions, read by the take procedure usp_promo_rows.
CREATE TABLE promo (
  promo_id    INT NOT NULL,
  seq_order   INT NOT NULL DEFAULT 0,
  title       VARCHAR(255),
  subtitle    VARCHAR(255),
  air_text    VARCHAR(64),
  image       VARCHAR(260)
);
