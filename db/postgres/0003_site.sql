-- The storyboard, screenplay, listing and rotation tables and their procedures on a PostgreSQL server. Result
-- columns keep the names the callers read (quoted where they have capitals). usp_nodes_to_memory gives a
-- result whose columns depend on the row kind: it returns a cursor, which the ODBC driver fetches as the
-- result set when the data source sets FetchRefcursors=1. Booleans reach callers as bits with BoolsAsChar=0.
CREATE TABLE IF NOT EXISTS storyboard_node (
  instance_id         integer PRIMARY KEY,
  parent_instance_id  integer,
  node_kind           integer NOT NULL,
  act_id              integer,
  node_name           varchar(255),
  class_id            uuid,
  node_query          varchar(1024),
  x1 integer, y1 integer, x2 integer, y2 integer,
  seq_order           integer NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS storyboard_node_parent ON storyboard_node (parent_instance_id);

CREATE TABLE IF NOT EXISTS storyboard_attribute (
  attribute_id    serial PRIMARY KEY,
  instance_id     integer NOT NULL,
  attribute_name  varchar(255) NOT NULL,
  value           varchar(4000)
);
CREATE INDEX IF NOT EXISTS storyboard_attribute_node ON storyboard_attribute (instance_id);

CREATE TABLE IF NOT EXISTS storyboard_style_attribute (
  attribute_id    serial PRIMARY KEY,
  style_id        integer NOT NULL,
  attribute_name  varchar(255) NOT NULL,
  value           varchar(4000)
);

CREATE TABLE IF NOT EXISTS screenplay (
  screenplay_id   serial PRIMARY KEY,
  track           integer NOT NULL,
  actid           integer NOT NULL,
  priority        integer NOT NULL DEFAULT 0,
  play_time       timestamp(3) NOT NULL,
  duration        integer NOT NULL DEFAULT 0,
  parameters      varchar(255),
  file_name       varchar(255),
  edit_id         integer,
  national_local  integer,
  plot_id         integer,
  alternate_id    integer,
  paging          boolean NOT NULL DEFAULT false
);
CREATE INDEX IF NOT EXISTS screenplay_play_time ON screenplay (play_time, track);

CREATE TABLE IF NOT EXISTS proxy_act (
  act_id  integer PRIMARY KEY
);

CREATE TABLE IF NOT EXISTS grid_channel (
  grid_source_id  integer PRIMARY KEY,
  channel         varchar(16),
  call_letters    varchar(16),
  channel_name    varchar(64),
  source_type     integer NOT NULL DEFAULT 0,
  logo            varchar(260),
  show_order      integer NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS grid_program (
  program_id      serial PRIMARY KEY,
  grid_source_id  integer NOT NULL,
  air_date_time   timestamp(3) NOT NULL,
  duration        integer NOT NULL,
  can_expand      integer NOT NULL DEFAULT 0,
  title_id        integer,
  prog_type       integer NOT NULL DEFAULT 0,
  title           varchar(255),
  rating          varchar(16),
  file_override   varchar(260),
  header_text     varchar(1024),
  footer_text     varchar(1024),
  synopsis        varchar(2048)
);
CREATE INDEX IF NOT EXISTS grid_program_air ON grid_program (grid_source_id, air_date_time);

CREATE TABLE IF NOT EXISTS grid_filler_image (
  filename  varchar(260),
  width     integer,
  height    integer
);

CREATE TABLE IF NOT EXISTS temp_grid_metrics (
  metric_name   varchar(64),
  metric_value  integer
);

CREATE TABLE IF NOT EXISTS grid_rotation (
  rotation_id  serial PRIMARY KEY,
  act_id       integer NOT NULL,
  seq_order    integer NOT NULL DEFAULT 0,
  instance_id  integer NOT NULL,
  cache_size   integer NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS grid_rotation_position (
  act_id    integer PRIMARY KEY,
  position  integer NOT NULL
);

CREATE TABLE IF NOT EXISTS promo (
  promo_id    integer NOT NULL,
  seq_order   integer NOT NULL DEFAULT 0,
  title       varchar(255),
  subtitle    varchar(255),
  air_text    varchar(64),
  image       varchar(260)
);

-- A date text ("MM/DD/YYYY HH:MM[:SS[.mmm]]" or ISO) as a timestamp; any other text fails the call.
CREATE OR REPLACE FUNCTION qz_datetime(t varchar) RETURNS timestamp(3) AS $$
BEGIN
  IF t ~ '^\d{4}-\d{2}-\d{2}( \d{2}:\d{2}(:\d{2}(\.\d{1,3})?)?)?$' THEN
    RETURN to_timestamp(rpad(t, 23, CASE length(t) WHEN 10 THEN ' 00:00:00.000' WHEN 16 THEN ':00.000'
                                                   WHEN 19 THEN '.000' ELSE '000' END),
                        'YYYY-MM-DD HH24:MI:SS.MS')::timestamp(3);
  ELSIF t ~ '^\d{2}/\d{2}/\d{4} \d{2}:\d{2}$' THEN
    RETURN to_timestamp(t, 'MM/DD/YYYY HH24:MI')::timestamp(3);
  ELSIF t ~ '^\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}$' THEN
    RETURN to_timestamp(t, 'MM/DD/YYYY HH24:MI:SS')::timestamp(3);
  ELSIF t ~ '^\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2}\.\d{1,3}$' THEN
    RETURN to_timestamp(t, 'MM/DD/YYYY HH24:MI:SS.MS')::timestamp(3);
  END IF;
  RAISE EXCEPTION 'Conversion failed when converting date and/or time from character string.'
    USING ERRCODE = '22007';
END $$ LANGUAGE plpgsql IMMUTABLE STRICT;

CREATE OR REPLACE FUNCTION usp_nodes_to_memory(startingnode integer, kind integer) RETURNS refcursor AS $$
DECLARE
  c refcursor;
BEGIN
  IF kind = 1 THEN
    OPEN c FOR
      WITH RECURSIVE walk (instance_id) AS (
        SELECT n.instance_id FROM storyboard_node n WHERE n.parent_instance_id = startingnode
        UNION
        SELECT ch.instance_id FROM walk w JOIN storyboard_node ch ON ch.parent_instance_id = w.instance_id)
      SELECT n.instance_id AS "ActInstanceID", n.act_id AS "ActID", n.node_name AS "ActName",
             n.node_query AS "ActQuery", n.x1 AS "X1", n.y1 AS "Y1", n.x2 AS "X2", n.y2 AS "Y2"
      FROM storyboard_node n
      WHERE n.node_kind = 1 AND n.instance_id IN (SELECT w.instance_id FROM walk w)
      ORDER BY n.parent_instance_id, n.seq_order, n.instance_id;
  ELSIF kind = 2 THEN
    OPEN c FOR
      WITH RECURSIVE walk (instance_id) AS (
        SELECT n.instance_id FROM storyboard_node n WHERE n.parent_instance_id = startingnode
        UNION
        SELECT ch.instance_id FROM walk w JOIN storyboard_node ch ON ch.parent_instance_id = w.instance_id)
      SELECT n.instance_id AS "SceneInstanceID", n.parent_instance_id AS "ActInstanceID", n.class_id AS "ClassID",
             n.node_name AS "SceneName", n.node_query AS "SceneQuery", n.seq_order AS "SeqOrder"
      FROM storyboard_node n
      WHERE n.node_kind = 2 AND n.instance_id IN (SELECT w.instance_id FROM walk w)
      ORDER BY n.parent_instance_id, n.seq_order, n.instance_id;
  ELSIF kind = 3 THEN
    OPEN c FOR
      WITH RECURSIVE walk (instance_id, scene_id) AS (
        SELECT n.instance_id, CASE WHEN n.node_kind = 2 THEN n.instance_id END
        FROM storyboard_node n WHERE n.parent_instance_id = startingnode
        UNION
        SELECT ch.instance_id, CASE WHEN ch.node_kind = 2 THEN ch.instance_id ELSE w.scene_id END
        FROM walk w JOIN storyboard_node ch ON ch.parent_instance_id = w.instance_id),
      actor (instance_id, scene_id) AS (
        SELECT w.instance_id, min(w.scene_id) FROM walk w GROUP BY w.instance_id)
      SELECT n.instance_id AS "ActorInstanceID", a.scene_id AS "SceneInstanceID", n.class_id AS "ClassID",
             n.node_name AS "ActorName", n.x1 AS "X1", n.y1 AS "Y1", n.x2 AS "X2", n.y2 AS "Y2",
             n.seq_order AS "SeqOrder",
             CASE WHEN p.node_kind = 3 THEN p.instance_id ELSE 0 END AS "ParentActorInstanceID"
      FROM actor a
      JOIN storyboard_node n ON n.instance_id = a.instance_id
      LEFT JOIN storyboard_node p ON p.instance_id = n.parent_instance_id
      WHERE n.node_kind = 3
      ORDER BY n.parent_instance_id, n.seq_order, n.instance_id;
  ELSIF kind = 4 THEN
    OPEN c FOR
      WITH RECURSIVE walk (instance_id) AS (
        SELECT n.instance_id FROM storyboard_node n WHERE n.parent_instance_id = startingnode
        UNION
        SELECT ch.instance_id FROM walk w JOIN storyboard_node ch ON ch.parent_instance_id = w.instance_id)
      SELECT a.attribute_id AS "AttributeID", a.instance_id AS "ActorInstanceID",
             a.attribute_name AS "AttributeName", a.value AS "Value"
      FROM storyboard_attribute a
      WHERE a.instance_id IN (SELECT w.instance_id FROM walk w)
      ORDER BY a.instance_id, a.attribute_id;
  ELSIF kind = 5 THEN
    OPEN c FOR
      SELECT a.attribute_id AS "AttributeID", a.style_id AS "StyleID", a.attribute_name AS "AttributeName",
             a.value AS "Value"
      FROM storyboard_style_attribute a
      ORDER BY a.style_id, a.attribute_id;
  ELSE
    RAISE EXCEPTION 'usp_nodes_to_memory: % is no row kind (1 to 5).', kind USING ERRCODE = '22023';
  END IF;
  RETURN c;
END $$ LANGUAGE plpgsql;

CREATE OR REPLACE FUNCTION usp_read_screenplay(p_start varchar, p_end varchar, p_out_of_data integer DEFAULT 0)
  RETURNS TABLE ("Track" integer, "ActID" integer, "Priority" integer, "Play_Time" timestamp(3),
                 "Duration" integer, "Parameters" varchar, "File_Name" varchar, "Edit_ID" integer,
                 "National_Local" integer, "Plot_ID" integer, "Alternate_ID" integer, "Paging" boolean) AS $$
  SELECT s.track, s.actid, s.priority, s.play_time, s.duration, s.parameters, s.file_name, s.edit_id,
         s.national_local, s.plot_id, s.alternate_id, s.paging
  FROM screenplay s
  WHERE s.play_time > qz_datetime(p_start) AND s.play_time <= qz_datetime(p_end)
  ORDER BY s.play_time, s.track, s.screenplay_id
$$ LANGUAGE sql;

CREATE OR REPLACE FUNCTION usp_isproxy(p_act_id integer) RETURNS TABLE (act_id integer) AS $$
  SELECT p.act_id FROM proxy_act p WHERE p.act_id = p_act_id
$$ LANGUAGE sql;

CREATE OR REPLACE FUNCTION usp_get_current_screenplay_act(p_track integer)
  RETURNS TABLE ("ActID" integer, "Paging" boolean) AS $$
  SELECT s.actid, s.paging
  FROM screenplay s
  WHERE s.track = p_track
    AND s.play_time <= (now() AT TIME ZONE 'UTC')
    AND (s.duration <= 0 OR s.play_time + s.duration * interval '1 second' / 30 > (now() AT TIME ZONE 'UTC'))
  ORDER BY s.play_time DESC, s.screenplay_id DESC
  LIMIT 1
$$ LANGUAGE sql;

CREATE OR REPLACE FUNCTION usp_get_filler_images(p_height integer DEFAULT 0, p_width integer DEFAULT 0)
  RETURNS TABLE (filename varchar, width integer, height integer) AS $$
  SELECT f.filename, f.width, f.height
  FROM grid_filler_image f
  WHERE (p_height = 0 OR f.height = p_height) AND (p_width = 0 OR f.width = p_width)
  ORDER BY f.height, f.width, f.filename
$$ LANGUAGE sql;

CREATE OR REPLACE FUNCTION usp_promo_rows(p_promo_id integer)
  RETURNS TABLE (title varchar, subtitle varchar, air_text varchar, image varchar) AS $$
  SELECT p.title, p.subtitle, p.air_text, p.image FROM promo p WHERE p.promo_id = p_promo_id ORDER BY p.seq_order
$$ LANGUAGE sql;

-- One take of a promotion for an outside controller (Take.Insert): @promo_id on p_track as act p_act_id,
-- p_seconds from now (UTC), on air for 20 seconds (600 thirtieths), its pages from usp_promo_rows.
CREATE OR REPLACE FUNCTION usp_promo_take(p_track integer, p_act_id integer, p_promo_id integer, p_seconds integer)
  RETURNS TABLE ("Track" integer, "ActID" integer, "Priority" integer, "Play_Time" timestamp(3), "Duration" integer,
                 "Parameters" varchar) AS $$
  SELECT p_track, p_act_id, 0, ((now() AT TIME ZONE 'UTC') + make_interval(secs => p_seconds))::timestamp(3), 600,
         ('exec usp_promo_rows ' || p_promo_id)::varchar
$$ LANGUAGE sql;

-- Whether a scene is a listing, summary or banner scene (its costume's "scene-type").
CREATE OR REPLACE FUNCTION qz_is_listing_scene(p_instance integer) RETURNS boolean AS $$
  SELECT lower(trim(coalesce((SELECT a.value FROM storyboard_attribute a
                              WHERE a.instance_id = p_instance AND lower(a.attribute_name) = 'scene-type'
                              ORDER BY a.attribute_id DESC LIMIT 1), '')))
         IN ('program_listing', 'summary', 'banner')
$$ LANGUAGE sql STABLE;

-- A row of the rotation procedures.
DO $$ BEGIN
  CREATE TYPE qz_rotation_row AS (
    instance_id integer, cache_size integer, grid_source_id integer, channel varchar, call_letters varchar,
    source_type integer, air_date_time timestamp(3), duration integer, can_expand integer, "Title_ID" integer,
    prog_type integer, file_override varchar, header_text varchar, footer_text varchar, synopsis varchar,
    title varchar, rating varchar, channel_name varchar, logo varchar);
EXCEPTION WHEN duplicate_object THEN NULL;
END $$;

-- The rows of one rotation entry for a window (see usp_scroll_schedule).
CREATE OR REPLACE FUNCTION qz_rotation_rows(p_rotation_id integer, p_from timestamp, p_to timestamp)
  RETURNS SETOF qz_rotation_row AS $$
  SELECT x.instance_id, x.cache_size, x.grid_source_id, x.channel, x.call_letters, x.source_type, x.air_date_time,
         x.duration, x.can_expand, x.title_id, x.prog_type, x.file_override, x.header_text, x.footer_text,
         x.synopsis, x.title, x.rating, x.channel_name, x.logo
  FROM (
    SELECT r.instance_id, r.cache_size, c.grid_source_id, c.channel, c.call_letters, c.source_type, p.air_date_time,
           p.duration, p.can_expand, p.title_id, p.prog_type, p.file_override, p.header_text, p.footer_text,
           p.synopsis, p.title, p.rating, c.channel_name, c.logo,
           c.show_order AS k1, p.air_date_time AS k2, p.program_id AS k3
    FROM grid_rotation r
    JOIN grid_program p ON p.air_date_time < p_to AND p.air_date_time + p.duration * interval '1 minute' > p_from
    JOIN grid_channel c ON c.grid_source_id = p.grid_source_id
    WHERE r.rotation_id = p_rotation_id AND qz_is_listing_scene(r.instance_id)
    UNION ALL
    SELECT r.instance_id, r.cache_size, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
           NULL, NULL, NULL, NULL, NULL, 0, NULL, 0
    FROM grid_rotation r
    WHERE r.rotation_id = p_rotation_id AND NOT qz_is_listing_scene(r.instance_id)
  ) x
  ORDER BY x.k1, x.grid_source_id, x.k2, x.k3
$$ LANGUAGE sql STABLE;

-- The next entry of an act's rotation (NULL act: the first act of the table), advancing the act's position;
-- a reset other than 0 starts again at the first entry.
CREATE OR REPLACE FUNCTION qz_rotation_next(p_act integer, p_reset integer, p_from timestamp, p_to timestamp)
  RETURNS SETOF qz_rotation_row AS $$
DECLARE
  v_act integer := coalesce(p_act, (SELECT min(g.act_id) FROM grid_rotation g));
  v_entries integer;
  v_pos integer;
  v_rotation integer;
BEGIN
  SELECT count(*) INTO v_entries FROM grid_rotation g WHERE g.act_id = v_act;
  SELECT g.position INTO v_pos FROM grid_rotation_position g WHERE g.act_id = v_act FOR UPDATE;
  IF coalesce(p_reset, 0) <> 0 OR v_entries = 0 THEN
    v_pos := 0;
  ELSE
    v_pos := coalesce(v_pos, 0) % v_entries;
  END IF;
  SELECT g.rotation_id INTO v_rotation FROM grid_rotation g WHERE g.act_id = v_act
  ORDER BY g.seq_order, g.rotation_id LIMIT 1 OFFSET v_pos;
  IF v_entries > 0 THEN
    INSERT INTO grid_rotation_position AS g (act_id, position) VALUES (v_act, (v_pos + 1) % v_entries)
    ON CONFLICT (act_id) DO UPDATE SET position = excluded.position;
  END IF;
  RETURN QUERY SELECT * FROM qz_rotation_rows(v_rotation, p_from, p_to);
END $$ LANGUAGE plpgsql;

CREATE OR REPLACE FUNCTION usp_scroll_schedule(p_begin varchar, p_end varchar, p_act varchar, p_reset integer)
  RETURNS SETOF qz_rotation_row AS $$
  SELECT * FROM qz_rotation_next(p_act::integer, p_reset, qz_datetime(p_begin), qz_datetime(p_end))
$$ LANGUAGE sql;

CREATE OR REPLACE FUNCTION usp_scroll_schedule(p_begin varchar, p_end varchar, p_reset integer)
  RETURNS SETOF qz_rotation_row AS $$
  SELECT * FROM qz_rotation_next(NULL, p_reset, qz_datetime(p_begin), qz_datetime(p_end))
$$ LANGUAGE sql;

CREATE OR REPLACE FUNCTION usp_scroll_backup(p_begin varchar, p_end varchar, p_reset integer DEFAULT 0)
  RETURNS SETOF qz_rotation_row AS $$
  SELECT * FROM qz_rotation_rows(
    (SELECT g.rotation_id FROM grid_rotation g WHERE qz_is_listing_scene(g.instance_id)
     ORDER BY g.act_id, g.seq_order, g.rotation_id LIMIT 1),
    qz_datetime(p_begin), qz_datetime(p_end))
$$ LANGUAGE sql;
