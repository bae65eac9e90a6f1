-- What a collection run of the data-collection agent does, and the ways it may reach its upload server.
-- One row per action: a stored procedure (type 1) that writes the file named by its @filename, or a data sink
-- (type 2) named as its key under the agent's Datasinks; the file's extension; whether the site's copy of
-- such files goes once the upload is done (1) or stays (2).
CREATE TABLE backhaul_tourist_action (
  action_id                     INTEGER PRIMARY KEY,
  backhaul_tourist_action       VARCHAR(128) NOT NULL,
  backhaul_tourist_file_ext     VARCHAR(16) NOT NULL,
  backhaul_action_type_id       INT NOT NULL,
  backhaul_tourist_file_delete  INT NOT NULL DEFAULT 1
);

-- The connection types the agent mirrors into its registry key, in dialling preference order; each type's
-- settings are the gpn_<type>_* properties of the configuration table.
CREATE TABLE backhaul_connection_type (
  connection_type_id       INTEGER PRIMARY KEY,
  glowpin_connection_type  VARCHAR(63) NOT NULL
);
