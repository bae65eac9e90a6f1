-- Named events for database code on a PostgreSQL site: qz_set_event, qz_pulse_event and qz_reset_event queue
-- a notification "<verb>:<name>" on the channel qz_event. The site's event listener (the database event
-- notifier's, started by the service that opens the site database) applies it to the machine's named event,
-- for the names its allow-list admits only. Notifications are delivered when the transaction commits; the
-- value 0 says the request was queued, not that an event was found.
CREATE OR REPLACE FUNCTION qz_set_event(name text) RETURNS integer LANGUAGE sql AS $$
  SELECT pg_notify('qz_event', 'set:' || name);
  SELECT 0;
$$;

CREATE OR REPLACE FUNCTION qz_pulse_event(name text) RETURNS integer LANGUAGE sql AS $$
  SELECT pg_notify('qz_event', 'pulse:' || name);
  SELECT 0;
$$;

CREATE OR REPLACE FUNCTION qz_reset_event(name text) RETURNS integer LANGUAGE sql AS $$
  SELECT pg_notify('qz_event', 'reset:' || name);
  SELECT 0;
$$;
