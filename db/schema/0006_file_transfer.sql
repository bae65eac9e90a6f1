-- File transfers at a site: the files a site still waits for (one row per inbound file name, cleared when
-- the file has arrived), the lists of fragments still missing when a transfer ended incomplete, and the
-- arrivals that arrival commands record.
CREATE TABLE pending_request (
  file_name     VARCHAR(260) PRIMARY KEY,
  requested     DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE packet_data (
  packet_id     INTEGER PRIMARY KEY,
  file_name     VARCHAR(260) NOT NULL,
  version_no    INT NOT NULL,
  system_id     VARCHAR(15) NOT NULL,
  tx_id         INT NOT NULL,
  bitmask       BLOB,
  recorded      DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE file_arrival (
  arrival_id    INTEGER PRIMARY KEY,
  file_path     VARCHAR(1024) NOT NULL,
  note          VARCHAR(255),
  arrived       DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
