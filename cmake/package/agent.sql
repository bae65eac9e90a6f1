-- The collection agent's rows in the site database, beside the example site.reg (its GlowpinAgent key): the
-- machine name that heads the uploaded files, the one connection (the direct line to the upload server) and
-- the action of each run. Copy it (an upgrade replaces this file), edit the copy and load it as the service
-- account; a row already there (the same keyword, connection type or action) is left as it is, so loading it
-- again, as an upgrade's lines do, adds nothing (change such a row with an UPDATE):
--
--   cp /usr/share/doc/ventry-site/examples/agent.sql /var/lib/ventry/agent.sql
--   runuser -u ventry -- /opt/ventry/bin/qzdb exec /var/lib/ventry/store/site.db /var/lib/ventry/agent.sql
--
-- EDIT machine_name and the upload server, gpn_Direct_Ethernet_dest_path: \\host\directory, the FTP server and
-- the directory on it.
INSERT INTO configuration (property_keyword, property_value)
  SELECT column1, column2 FROM (VALUES
  ('machine_name', 'SITE1'),
  ('gpn_dialups_per_day', '2'),
  ('gpn_dialup_offset', '0'),
  ('gpn_dialup_retries', '1'),
  ('gpn_dialup_daily_allowance', '1000'),
  ('gpn_Direct_Ethernet_CLSID', '{DABCC003-1998-11D1-B9E5-00805FCD9693}'),
  ('gpn_Direct_Ethernet_phone_num', 'N/A'),
  ('gpn_Direct_Ethernet_cost', '0'),
  ('gpn_Direct_Ethernet_interval', '6'),
  ('gpn_Direct_Ethernet_dial_seq', '1'),
  ('gpn_Direct_Ethernet_dest_path', '\\192.0.2.7\backhaul'))
  WHERE column1 NOT IN (SELECT property_keyword FROM configuration WHERE property_keyword IS NOT NULL);
-- The connection types, in dialling preference order: each one's settings are its gpn_<type>_* rows above
-- (the type's name with "_" for blanks).
INSERT INTO backhaul_connection_type (glowpin_connection_type)
  SELECT 'Direct Ethernet'
  WHERE NOT EXISTS (SELECT 1 FROM backhaul_connection_type WHERE glowpin_connection_type = 'Direct Ethernet');
-- The actions of a run: type 1 a stored procedure that writes the file its @filename names, type 2 a data sink
-- (its key under the agent's Datasinks); the extension of the file; 1 to delete the site's copy after the
-- upload, 2 to keep it. Any other type or delete code refuses the row.
INSERT INTO backhaul_tourist_action (backhaul_tourist_action, backhaul_tourist_file_ext, backhaul_action_type_id,
                                     backhaul_tourist_file_delete)
  SELECT 'Versions', 'ver', 2, 1
  WHERE NOT EXISTS (SELECT 1 FROM backhaul_tourist_action WHERE backhaul_tourist_action = 'Versions');
