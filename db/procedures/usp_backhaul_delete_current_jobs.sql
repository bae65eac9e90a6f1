-- Called once a collection run's zip is on the server: the jobs it carried out are done.
CREATE PROCEDURE usp_backhaul_delete_current_jobs
AS
DELETE FROM backhaul_job;
