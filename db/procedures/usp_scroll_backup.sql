-- The fallback of the rotation: the first listing scene of the rotation table (by act, then sequence) with
-- its rows for the window @begin..@end, in the columns and order of usp_scroll_schedule. Keeps no state;
-- @reset is accepted for the callers and not used.
CREATE PROCEDURE usp_scroll_backup
  @begin varchar(23),
  @end varchar(23),
  @reset int = 0
AS
SELECT qz_datetime(@begin) AS "@from", qz_datetime(@end) AS "@to", NULL AS "@rotation_id";
SELECT r.rotation_id AS "@rotation_id" FROM grid_rotation r
WHERE CASE WHEN lower(trim(coalesce((SELECT a.value FROM storyboard_attribute a
                                          WHERE a.instance_id = r.instance_id AND lower(a.attribute_name) = 'scene-type'
                                          ORDER BY a.attribute_id DESC LIMIT 1), '')))
                 IN ('program_listing', 'summary', 'banner') THEN 1 ELSE 0 END = 1
ORDER BY r.act_id, r.seq_order, r.rotation_id LIMIT 1;
SELECT r.instance_id, r.cache_size, c.grid_source_id, c.channel, c.call_letters, c.source_type, p.air_date_time,
       p.duration, p.can_expand, p.Title_ID, p.prog_type, p.file_override, p.header_text, p.footer_text, p.synopsis,
       p.title, p.rating, c.channel_name, c.logo
FROM grid_rotation r
JOIN grid_program p ON p.air_date_time < @to
                   AND strftime('%Y-%m-%d %H:%M:%f', p.air_date_time, '+' || p.duration || ' minutes') > @from
JOIN grid_channel c ON c.grid_source_id = p.grid_source_id
WHERE r.rotation_id = @rotation_id
ORDER BY c.show_order, c.grid_source_id, p.air_date_time, p.program_id;
