-- The receive channels of a site, as on the embedded provider: the multicast groups and ports its command
-- receivers listen on, in the order the receive service starts them.
CREATE TABLE IF NOT EXISTS address_description (
  address_id   serial PRIMARY KEY,
  ip           varchar(63) NOT NULL,
  port         integer NOT NULL CHECK (port BETWEEN 1 AND 65535),
  description  varchar(255),
  UNIQUE (ip, port)
);

CREATE OR REPLACE FUNCTION usp_get_address_descriptions() RETURNS TABLE (ip varchar, port integer) AS $$
  SELECT a.ip, a.port FROM address_description a ORDER BY a.address_id;
$$ LANGUAGE sql;
