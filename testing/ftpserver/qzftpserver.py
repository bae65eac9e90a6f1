#!/usr/bin/python3
"""The tests' FTP server: pyftpdlib with one user in its dummy authoriser, explicit TLS when a certificate is
given (then required on the control and data connections), every received command written to a log file
(the password masked).

Usage: qzftpserver.py <config.json>. The configuration holds "host", "port" (0: a free one), "root", "user",
"password", "log", "ready" and, for TLS, "certfile" and "keyfile". Once listening, the server writes the
port it got to the "ready" file (written aside and renamed, so a reader never sees half of it).
"""
import json
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        config = json.load(f)
    log = open(config["log"], "a", buffering=1, encoding="utf-8")
    logging.basicConfig(level=logging.CRITICAL)

    base = FTPHandler
    if config.get("certfile"):
        from pyftpdlib.handlers import TLS_FTPHandler
        base = TLS_FTPHandler

    class Handler(base):
        def pre_process_command(self, line, cmd, arg):
            shown = "PASS ****" if cmd == "PASS" else line
            log.write("%s %s\n" % (self.remote_port, shown))
            return super().pre_process_command(line, cmd, arg)

    if config.get("certfile"):
        Handler.certfile = config["certfile"]
        Handler.keyfile = config["keyfile"]
        Handler.tls_control_required = True
        # A client resumes the control connection's TLS session on each data connection, which OpenSSL only
        # allows with a session id context.
        from OpenSSL import SSL
        context = SSL.Context(SSL.TLS_SERVER_METHOD)
        context.use_certificate_chain_file(config["certfile"])
        context.use_privatekey_file(config["keyfile"])
        context.set_session_id(b"qzftpserver")
        Handler.ssl_context = context

        from pyftpdlib.handlers import TLS_DTPHandler

        class DataHandler(TLS_DTPHandler):
            # libcurl starts TLS on a passive data connection before it sends the transfer command; the plain
            # handler would take that early handshake for a client gone away and close the connection.
            def readable(self):
                if self._ssl_accepting or self._ssl_want_read:
                    return True
                return super().readable()

        Handler.dtp_handler = DataHandler
        Handler.tls_data_required = True

    authorizer = DummyAuthorizer()
    authorizer.add_user(config["user"], config["password"], config["root"], perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.banner = "test server ready"
    Handler.auth_failed_timeout = 0  # answer a wrong password at once (pyftpdlib waits 3 s by default)

    server = FTPServer((config["host"], config["port"]), Handler)
    port = server.socket.getsockname()[1]
    ready = config["ready"]
    with open(ready + ".tmp", "w", encoding="utf-8") as f:
        f.write("%d\n" % port)
    os.rename(ready + ".tmp", ready)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
