-- File transfers at a site, as on the embedded provider: pending requests, lists of missing fragments and
-- the arrivals that arrival commands record.
CREATE TABLE IF NOT EXISTS pending_request (
  file_name  varchar(260) PRIMARY KEY,
  requested  timestamp NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS packet_data (
  packet_id   serial PRIMARY KEY,
  file_name   varchar(260) NOT NULL,
  version_no  integer NOT NULL,
  system_id   varchar(15) NOT NULL,
  tx_id       integer NOT NULL,
  bitmask     bytea,
  recorded    timestamp NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS file_arrival (
  arrival_id  serial PRIMARY KEY,
  file_path   varchar(1024) NOT NULL,
  note        varchar(255),
  arrived     timestamp NOT NULL DEFAULT now()
);

CREATE OR REPLACE FUNCTION usp_delete_pending_request(file_name varchar) RETURNS void AS $$
  DELETE FROM pending_request p WHERE p.file_name = usp_delete_pending_request.file_name;
$$ LANGUAGE sql;

CREATE OR REPLACE FUNCTION usp_add_packet_data(
  OUT return_value integer,
  file_name varchar, version_no integer, system_id varchar, tx_id integer, bitmask bytea) AS $$
BEGIN
  INSERT INTO packet_data (file_name, version_no, system_id, tx_id, bitmask)
  VALUES (usp_add_packet_data.file_name, usp_add_packet_data.version_no, usp_add_packet_data.system_id,
          usp_add_packet_data.tx_id, usp_add_packet_data.bitmask);
  SELECT count(*) INTO return_value FROM packet_data p WHERE p.file_name = usp_add_packet_data.file_name;
END $$ LANGUAGE plpgsql;

CREATE OR REPLACE FUNCTION usp_file_arrived(file_path varchar, note varchar DEFAULT NULL) RETURNS void AS $$
  INSERT INTO file_arrival (file_path, note) VALUES (usp_file_arrived.file_path, usp_file_arrived.note);
$$ LANGUAGE sql;
