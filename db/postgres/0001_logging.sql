-- The log tables and procedures on a PostgreSQL server, called through unixODBC. PostgreSQL procedures are
-- functions: their output parameters (and the return value, as an OUT parameter named return_value placed
-- first) come back in the order the callers bind them, inputs in the callers' order between them.
-- GUIDs travel as braced registry text, as on every other server.
CREATE TABLE IF NOT EXISTS logitem (
  logitem_id  uuid PRIMARY KEY,
  code        integer NOT NULL,
  type        integer NOT NULL,
  category    integer NOT NULL,
  item_time   timestamp(3) NOT NULL,
  hresult     integer NOT NULL,
  source      varchar(127) NOT NULL
);

CREATE TABLE IF NOT EXISTS logitem_context (
  context_id     serial PRIMARY KEY,
  logitem_id     uuid NOT NULL REFERENCES logitem (logitem_id) ON DELETE CASCADE,
  context_index  integer NOT NULL,
  object_guid    uuid,
  object_iid     uuid,
  function_name  varchar(255),
  file_name      varchar(255),
  line_number    integer,
  description    varchar(1024),
  UNIQUE (logitem_id, context_index)
);

CREATE TABLE IF NOT EXISTS logitem_param (
  value_id     serial PRIMARY KEY,
  logitem_id   uuid NOT NULL REFERENCES logitem (logitem_id) ON DELETE CASCADE,
  param_name   varchar(255) NOT NULL,
  param_value  varchar(1024)
);

CREATE OR REPLACE FUNCTION usp_logitem_add(
  OUT return_value integer,
  ai_code integer, ai_type integer, ai_category integer, ac_datetime varchar, ai_hresult integer,
  ac_source varchar,
  OUT ai_logitem_id varchar) AS $$
DECLARE
  id uuid := gen_random_uuid();
BEGIN
  INSERT INTO logitem (logitem_id, code, type, category, item_time, hresult, source)
  VALUES (id, ai_code, ai_type, ai_category, to_timestamp(ac_datetime, 'MM/DD/YYYY HH24:MI:SS.MS')::timestamp,
          ai_hresult, ac_source);
  ai_logitem_id := '{' || upper(id::text) || '}';
  return_value := 0;
END $$ LANGUAGE plpgsql;

CREATE OR REPLACE FUNCTION usp_logitem_add_context(
  ai_logitem_id varchar, ai_index integer, ac_object_guid varchar, ac_object_iid varchar,
  ac_function_name varchar, ac_file_name varchar, ai_line_number integer, ac_description varchar,
  OUT ai_context_id integer) AS $$
  INSERT INTO logitem_context (logitem_id, context_index, object_guid, object_iid, function_name, file_name,
                               line_number, description)
  VALUES (ai_logitem_id::uuid, ai_index, ac_object_guid::uuid, ac_object_iid::uuid, ac_function_name, ac_file_name,
          ai_line_number, ac_description)
  RETURNING context_id
$$ LANGUAGE sql;

CREATE OR REPLACE FUNCTION usp_logitem_add_param(
  ai_logitem_id varchar, ac_param_name varchar, ac_param_value varchar,
  OUT ai_value_id integer) AS $$
  INSERT INTO logitem_param (logitem_id, param_name, param_value)
  VALUES (ai_logitem_id::uuid, ac_param_name, ac_param_value)
  RETURNING value_id
$$ LANGUAGE sql;
