-- The data-collection agent's actions and connection types, as on the embedded provider.
CREATE TABLE IF NOT EXISTS backhaul_tourist_action (
  action_id                     serial PRIMARY KEY,
  backhaul_tourist_action       varchar(128) NOT NULL,
  backhaul_tourist_file_ext     varchar(16) NOT NULL,
  backhaul_action_type_id       int NOT NULL,
  backhaul_tourist_file_delete  int NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS backhaul_connection_type (
  connection_type_id       serial PRIMARY KEY,
  glowpin_connection_type  varchar(63) NOT NULL
);

CREATE OR REPLACE FUNCTION usp_backhaul_job_action()
RETURNS TABLE (backhaul_tourist_action varchar, backhaul_tourist_file_ext varchar, backhaul_action_type_id int,
               backhaul_tourist_file_delete int) AS $$
  SELECT a.backhaul_tourist_action, a.backhaul_tourist_file_ext, a.backhaul_action_type_id,
         a.backhaul_tourist_file_delete
    FROM backhaul_tourist_action a ORDER BY a.action_id;
$$ LANGUAGE sql;

CREATE OR REPLACE FUNCTION usp_backhaul_get_connection_types() RETURNS TABLE (glowpin_connection_type varchar) AS $$
  SELECT c.glowpin_connection_type FROM backhaul_connection_type c ORDER BY c.connection_type_id;
$$ LANGUAGE sql;

CREATE OR REPLACE FUNCTION usp_backhaul_delete_current_jobs() RETURNS void AS $$
  DELETE FROM backhaul_job;
$$ LANGUAGE sql;
