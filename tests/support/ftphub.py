#!/usr/bin/python3
"""A QWK hub for tests and the sample run: an FTP server on 127.0.0.1.

Usage: ftphub.py PORTFILE USER:PASSWORD:HOME [USER:PASSWORD:HOME ...]

Listens on a free port, writes it to PORTFILE (written whole, then renamed)
and serves until it is killed. Each user may read and write in its home.
"""
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    portfile = sys.argv[1]
    authorizer = DummyAuthorizer()
    for spec in sys.argv[2:]:
        user, password, home = spec.split(":", 2)
        authorizer.add_user(user, password, home, perm="elradfmw")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.permit_foreign_addresses = False
    server = FTPServer(("127.0.0.1", 0), Handler)
    port = server.socket.getsockname()[1]
    with open(portfile + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.rename(portfile + ".tmp", portfile)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
