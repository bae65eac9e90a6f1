-- A request for a collection run: records a job of the given kind ("Scheduled", "Service Monitor").
CREATE PROCEDURE usp_backhaul_insert_job
  @job_name  varchar(64)
AS
INSERT INTO backhaul_job (job_name) VALUES (@job_name);
