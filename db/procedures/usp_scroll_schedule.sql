-- The next entry of a grid act's rotation with its rows for the window @begin..@end (date texts, UTC; a
-- program shows when it airs before the end and ends after the begin). Called with the act id (as text) and
-- the reset flag, or with the reset flag alone for the first act of the rotation table. Every row carries the
-- entry's instance_id and cache_size; a listing, summary or banner scene gives its channels' programs in the
-- window (channels in showing order, each channel's programs by air time; none: no rows), any other scene one
-- row naming it. Each call advances the act's position; a reset other than 0 starts again at the first entry.
CREATE PROCEDURE usp_scroll_schedule
  @begin varchar(23),
  @end varchar(23),
  @act_or_reset sql_variant,
  @reset int = NULL
AS
SELECT CASE WHEN @reset IS NULL THEN (SELECT min(act_id) FROM grid_rotation)
            ELSE CAST(@act_or_reset AS INTEGER) END AS "@act",
       CASE WHEN @reset IS NULL THEN CAST(@act_or_reset AS INTEGER) ELSE @reset END AS "@restart",
       qz_datetime(@begin) AS "@from",
       qz_datetime(@end) AS "@to",
       NULL AS "@rotation_id",
       0 AS "@listing";
SELECT count(*) AS "@entries" FROM grid_rotation WHERE act_id = @act;
SELECT CASE WHEN coalesce(@restart, 0) <> 0 OR @entries = 0 THEN 0
            ELSE coalesce((SELECT position FROM grid_rotation_position WHERE act_id = @act), 0) % @entries END AS "@pos";
SELECT rotation_id AS "@rotation_id" FROM grid_rotation WHERE act_id = @act
ORDER BY seq_order, rotation_id LIMIT 1 OFFSET @pos;
IF (@entries > 0)
INSERT INTO grid_rotation_position (act_id, position) VALUES (@act, (@pos + 1) % @entries)
ON CONFLICT (act_id) DO UPDATE SET position = excluded.position;
SELECT CASE WHEN lower(trim(coalesce((SELECT a.value FROM storyboard_attribute a
                                          WHERE a.instance_id = r.instance_id AND lower(a.attribute_name) = 'scene-type'
                                          ORDER BY a.attribute_id DESC LIMIT 1), '')))
                 IN ('program_listing', 'summary', 'banner') THEN 1 ELSE 0 END AS "@listing"
FROM grid_rotation r WHERE r.rotation_id = @rotation_id;
IF (@listing = 1)
SELECT r.instance_id, r.cache_size, c.grid_source_id, c.channel, c.call_letters, c.source_type, p.air_date_time,
       p.duration, p.can_expand, p.Title_ID, p.prog_type, p.file_override, p.header_text, p.footer_text, p.synopsis,
       p.title, p.rating, c.channel_name, c.logo
FROM grid_rotation r
JOIN grid_program p ON p.air_date_time < @to
                   AND strftime('%Y-%m-%d %H:%M:%f', p.air_date_time, '+' || p.duration || ' minutes') > @from
JOIN grid_channel c ON c.grid_source_id = p.grid_source_id
WHERE r.rotation_id = @rotation_id
ORDER BY c.show_order, c.grid_source_id, p.air_date_time, p.program_id;
IF (@listing = 0)
SELECT r.instance_id, r.cache_size, NULL AS grid_source_id, NULL AS channel, NULL AS call_letters,
       NULL AS source_type, NULL AS air_date_time, NULL AS duration, NULL AS can_expand, NULL AS Title_ID,
       NULL AS prog_type, NULL AS file_override, NULL AS header_text, NULL AS footer_text, NULL AS synopsis,
       NULL AS title, NULL AS rating, NULL AS channel_name, NULL AS logo
FROM grid_rotation r
WHERE r.rotation_id = @rotation_id;
