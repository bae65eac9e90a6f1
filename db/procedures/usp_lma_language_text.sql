-- The local media assistant's texts of one language: none when the language is not offered.
CREATE PROCEDURE usp_lma_language_text
  @language_id int
AS
SELECT t.language_id, t.expression_id, t.string
  FROM lma_language_text t
  WHERE t.language_id = @language_id
    AND EXISTS (SELECT 1 FROM lma_local_assistant_languages l WHERE l.language_id = @language_id)
  ORDER BY t.rowid;
