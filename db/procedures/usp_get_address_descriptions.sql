-- The site's receive channels, in order: ip (the multicast group), port.
CREATE PROCEDURE usp_get_address_descriptions
AS
SELECT ip, port FROM address_description ORDER BY address_id;
