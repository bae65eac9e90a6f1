-- The actions of a collection run, in the order they were configured.
CREATE PROCEDURE usp_backhaul_job_action
AS
SELECT backhaul_tourist_action, backhaul_tourist_file_ext, backhaul_action_type_id, backhaul_tourist_file_delete
  FROM backhaul_tourist_action ORDER BY action_id;
