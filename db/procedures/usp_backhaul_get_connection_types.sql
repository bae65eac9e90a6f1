-- The connection types the agent keeps under its Connections key.
CREATE PROCEDURE usp_backhaul_get_connection_types
AS
SELECT glowpin_connection_type FROM backhaul_connection_type ORDER BY connection_type_id;
