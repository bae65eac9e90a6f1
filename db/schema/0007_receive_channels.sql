-- The receive channels of a site: the multicast groups and ports its command receivers listen on, in the
-- order the receive service starts them.
CREATE TABLE address_description (
  address_id    INTEGER PRIMARY KEY,
  ip            VARCHAR(63) NOT NULL,
  port          INT NOT NULL CHECK (port BETWEEN 1 AND 65535),
  description   VARCHAR(255),
  UNIQUE (ip, port)
);
