-- One row when the act is built as a proxy act, none otherwise.
CREATE PROCEDURE usp_isproxy
  @act_id int
AS
SELECT act_id FROM proxy_act WHERE act_id = @act_id;
