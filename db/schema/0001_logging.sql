-- The log tables written by the SQL log sink: one row per log item, one per context of the item and one per
-- parameter. Identifiers are GUIDs in registry text form ({XXXXXXXX-XXXX-...}); times are UTC.
CREATE TABLE logitem (
  logitem_id  UNIQUEIDENTIFIER NOT NULL PRIMARY KEY,
  code        INTEGER NOT NULL,       -- the message code's low 16 bits
  type        INTEGER NOT NULL,       -- the severity: 3 error, 2 warning, 1 information
  category    INTEGER NOT NULL,
  item_time   DATETIME NOT NULL,
  hresult     INTEGER NOT NULL,
  source      VARCHAR(127) NOT NULL   -- the sink's event source
);

CREATE TABLE logitem_context (
  context_id     INTEGER PRIMARY KEY,
  logitem_id     UNIQUEIDENTIFIER NOT NULL REFERENCES logitem (logitem_id) ON DELETE CASCADE,
  context_index  INTEGER NOT NULL,    -- the context's position in the item, from 1
  object_guid    UNIQUEIDENTIFIER,
  object_iid     UNIQUEIDENTIFIER,
  function_name  VARCHAR(255),
  file_name      VARCHAR(255),
  line_number    INTEGER,
  description    VARCHAR(1024),
  UNIQUE (logitem_id, context_index)
);

CREATE TABLE logitem_param (
  value_id     INTEGER PRIMARY KEY,
  logitem_id   UNIQUEIDENTIFIER NOT NULL REFERENCES logitem (logitem_id) ON DELETE CASCADE,
  param_name   VARCHAR(255) NOT NULL,
  param_value  VARCHAR(1024)
);

CREATE INDEX logitem_time ON logitem (item_time);
CREATE INDEX logitem_context_item ON logitem_context (logitem_id);
CREATE INDEX logitem_param_item ON logitem_param (logitem_id);
