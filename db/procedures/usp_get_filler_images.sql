-- The filler images of a listing page; a height or width of 0 takes any.
CREATE PROCEDURE usp_get_filler_images
  @height int = 0,
  @width int = 0
AS
SELECT filename, width, height
FROM grid_filler_image
WHERE (@height = 0 OR height = @height) AND (@width = 0 OR width = @width)
ORDER BY height, width, filename;
