-- The property manager's keyword query: every setting in the order the rows were written, so that a later
-- row for the same keyword wins. A host's "Property Manager" SQL_String names it: exec usp_get_configuration
CREATE PROCEDURE usp_get_configuration
AS
SELECT property_keyword, property_value FROM configuration ORDER BY rowid;
