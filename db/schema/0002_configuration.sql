-- The property manager's keyword table: one row per setting, read as text. Keywords are not unique here:
-- the property manager trims them and lets a later row win.
CREATE TABLE configuration (
  property_keyword  VARCHAR(255),
  property_value    VARCHAR(2048)
);

CREATE INDEX configuration_keyword ON configuration (property_keyword);
