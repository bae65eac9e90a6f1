-- One take of a promotion for an outside controller (the automation channel's Take.Insert): the promotion
-- @promo_id on @track as act @act_id, @seconds from now (UTC), on air for 20 seconds (600 thirtieths), its
-- pages from usp_promo_rows.
CREATE PROCEDURE usp_promo_take
  @track int,
  @act_id int,
  @promo_id int,
  @seconds int
AS
SELECT @track AS Track, @act_id AS ActID, 0 AS Priority,
       strftime('%Y-%m-%d %H:%M:%f', 'now', '+' || @seconds || ' seconds') AS Play_Time,
       600 AS Duration, 'exec usp_promo_rows ' || @promo_id AS Parameters;
