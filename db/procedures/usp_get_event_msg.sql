-- The text of a message code for an event source: returns 0 and the text in @ac_logitem_msg when there is
-- one, 1 (and no text) when there is none. Called by the OpenView log sink for every item it sends.
CREATE PROCEDURE usp_get_event_msg
  @ac_event_source varchar(64), @ai_msg_code int, @ac_logitem_msg varchar(128) = NULL OUTPUT
AS
SELECT 1 AS RETURN_VALUE;
SELECT msg_text AS "@ac_logitem_msg", 0 AS RETURN_VALUE FROM event_msg
  WHERE event_source = @ac_event_source AND msg_code = @ai_msg_code;
