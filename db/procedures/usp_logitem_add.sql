-- Stores one log item and gives it a new identifier. Returns 0 when the row was inserted. The identifier is
-- time-ordered, so each new row goes at the end of the key's index rather than at a random place in it.
CREATE PROCEDURE usp_logitem_add
  @ai_code       int,
  @ai_type       int,
  @ai_category   int,
  @ac_datetime   varchar(23),            -- "MM/DD/YYYY HH:MM:SS.mmm", UTC
  @ai_hresult    int,
  @ac_source     varchar(127),
  @ai_logitem_id uniqueidentifier = NULL OUTPUT
AS
SELECT qz_newsequentialid() AS "@ai_logitem_id";
INSERT INTO logitem (logitem_id, code, type, category, item_time, hresult, source)
VALUES (@ai_logitem_id, @ai_code, @ai_type, @ai_category, qz_datetime(@ac_datetime), @ai_hresult, @ac_source);
SELECT 0 AS RETURN_VALUE;
