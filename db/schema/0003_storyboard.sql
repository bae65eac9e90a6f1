-- The storyboard: acts, scenes and actors as nodes of one tree with one numbering of instance ids, each under
-- its parent node (an act under a starting node, a scene under its act, an actor under its scene or under a
-- group actor). A starting node is a node of kind 0. Attributes (costumes) belong to any node; style
-- attributes to a style id.
CREATE TABLE storyboard_node (
  instance_id         INTEGER PRIMARY KEY,
  parent_instance_id  INT,
  node_kind           INT NOT NULL,            -- 0 starting node, 1 act, 2 scene, 3 actor
  act_id              INT,                     -- an act's ActID
  node_name           VARCHAR(255),
  class_id            UNIQUEIDENTIFIER,        -- a scene's or actor's class, braced; NULL for none
  node_query          VARCHAR(1024),
  x1 INT, y1 INT, x2 INT, y2 INT,
  seq_order           INT NOT NULL DEFAULT 0
);

CREATE INDEX storyboard_node_parent ON storyboard_node (parent_instance_id);

CREATE TABLE storyboard_attribute (
  attribute_id    INTEGER PRIMARY KEY,
  instance_id     INT NOT NULL,
  attribute_name  VARCHAR(255) NOT NULL,
  value           VARCHAR(4000)
);

CREATE INDEX storyboard_attribute_node ON storyboard_attribute (instance_id);

CREATE TABLE storyboard_style_attribute (
  attribute_id    INTEGER PRIMARY KEY,
  style_id        INT NOT NULL,
  attribute_name  VARCHAR(255) NOT NULL,
  value           VARCHAR(4000)
);
