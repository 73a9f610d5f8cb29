#!/usr/bin/env python3
"""cli_test.py - runs one group of cloakctl's CLI tests (cli_suite.py has
the suite, groups/ the groups, one file per command or concern).

usage: cli_test.py --cloakctl PATH --module PATH --source-dir DIR
                   --version V --compiler-version V [install options] GROUP
"""
import sys

from cli_suite import main

if __name__ == "__main__":
    sys.exit(main())
