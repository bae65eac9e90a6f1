-- The pages of a promotion, for the promo act's take.
CREATE PROCEDURE usp_promo_rows
  @promo_id int
AS
SELECT title, subtitle, air_text, image
FROM promo
WHERE promo_id = @promo_id
ORDER BY seq_order;
