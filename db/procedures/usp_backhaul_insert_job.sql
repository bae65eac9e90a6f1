-- A request for a collection run: records a job of the given kind ("Scheduled", "Service Monitor") and
-- wakes the data-collection agent by setting its trigger event.
CREATE PROCEDURE usp_backhaul_insert_job
  @job_name  varchar(64)
AS
INSERT INTO backhaul_job (job_name) VALUES (@job_name);
SELECT qz_set_event('qz_backhaul_trigger') AS "@signalled";
