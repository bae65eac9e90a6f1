-- The property manager's keyword table and query on a PostgreSQL server.
CREATE TABLE IF NOT EXISTS configuration (
  property_keyword  varchar(255),
  property_value    varchar(2048),
  row_order         serial        -- the order the rows were written in
);

CREATE OR REPLACE FUNCTION usp_get_configuration()
  RETURNS TABLE (property_keyword varchar, property_value varchar) AS $$
  SELECT c.property_keyword, c.property_value FROM configuration c ORDER BY c.row_order
$$ LANGUAGE sql;
