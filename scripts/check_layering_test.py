#!/usr/bin/env python3
"""The layering check on scratch trees: one file with one include each."""

import importlib.util
import os
import tempfile
import unittest

_spec = importlib.util.spec_from_file_location(
    "check_layering", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                   "check_layering.py"))
check_layering = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_layering)

# (file, include line, allowed)
CASES = [
    ("app/platform/monitor/task.h", '#include "app/platform/terminal/screen.h"', False),
    ("app/platform/monitor/task.h", "#include <app/platform/terminal/outbound.h>", False),
    ("app/platform/monitor/task.h", '#include "app/platform/monitor/screen.h"', True),
    ("app/platform/monitor/task.h", '#include "app/platform/filestore/file_store.h"', True),
    ("app/platform/monitor/region.cc", '#include "app/common/commarea.h"', False),
    ("app/platform/monitor/region.cc", '#include "app/cli/transactions.h"', False),
    ("app/platform/monitor/region.cc", '#include "app/platform/testing/scratch.h"', False),
    ("app/platform/monitor/region_test.cc", '#include "app/platform/testing/scratch.h"', True),
    ("app/platform/terminal/server.cc", '#include "app/platform/monitor/terminal_host.h"', True),
    ("app/platform/terminal/server.cc", '#include "app/platform/monitor/console.h"', True),
    ("app/platform/terminal/server.cc", '#include "app/platform/monitor/region.h"', False),
    ("app/platform/terminal/server.cc", '#include "app/platform/filestore/keyed_file.h"', False),
    ("app/platform/terminal/server.cc", '#include "app/platform/net/listener.h"', True),
    ("app/platform/terminal/server.cc", '#include "app/platform/web/site.h"', False),
    ("app/platform/web/page_session.cc", '#include "app/platform/datastream/inbound.h"', True),
    ("app/platform/web/page_session.cc", '#include "app/platform/terminal/session.h"', False),
    ("app/platform/web/server.cc", '#include "app/platform/net/listener.h"', True),
    ("app/platform/web/server.cc", '#include "app/platform/terminal/server.h"', False),
    ("app/platform/web/server.cc", '#include "app/platform/monitor/region.h"', False),
    ("app/platform/datastream/outbound.h", '#include "app/platform/monitor/screen.h"', True),
    ("app/platform/datastream/outbound.h", '#include "app/platform/monitor/console.h"', False),
    ("app/platform/datastream/inbound.cc", '#include "app/platform/net/front_end.h"', False),
    ("app/platform/net/front_end.cc", '#include "app/platform/monitor/terminal_host.h"', True),
    ("app/platform/net/front_end.cc", '#include "app/platform/monitor/region.h"', False),
    ("app/platform/net/front_end.cc", '#include "app/platform/terminal/server.h"', False),
    ("app/platform/net/front_end.cc", '#include "app/platform/datastream/codes.h"', False),
    ("app/platform/net/front_end_test.cc", '#include "app/platform/web/server.h"', True),
    ("app/platform/net/front_end_test.cc", '#include "app/platform/terminal/session.h"', False),
    ("app/platform/filestore/file_store.h", '#include "app/platform/monitor/console.h"', False),
    ("app/platform/batchfile/record_file.cc", '#include "app/platform/filestore/keyed_file.h"',
     True),
    ("app/platform/api/cics.h", '#include "app/common/fixed.h"', False),
    ("app/platform/dates/ceedays.cc", '#include "app/util/KUCALV0R.cc"', False),
    ("app/platform/testing/fake_host.h", '#include "app/platform/terminal/session.h"', True),
    ("app/platform/testing/fake_host.h", '#include "app/cli/transactions.h"', False),
    ("app/cli/region_command.cc", '#include "app/platform/terminal/server.h"', True),
    ("app/cli/sampledata/sample_data.cc", '#include "app/common/card_record.h"', True),
    ("app/cli/first_start.cc", '#include "app/platform/testing/scratch.h"', False),
    ("app/cli/file_command_test.cc", '#include "app/platform/testing/scratch.h"', True),
    ("app/common/screen_header.h", '#include "app/platform/api/bms.h"', True),
    ("app/common/screen_header.h", '#include "app/online/signon/KOLGN00.h"', False),
    ("app/online/signon/KOLGN00R.cc", '#include "app/common/user_record.h"', True),
    ("app/online/signon/KOLGN00R.cc", '#include "app/platform/filestore/keyed_file.h"', False),
    ("app/online/signon/KOLGN00R.cc", '#include "app/batch/listing_frame.h"', False),
    ("app/batch/listing_frame.h", '#include "app/platform/batchfile/job_step.h"', True),
    ("app/batch/KBLDG01R.cc", '#include "app/platform/filestore/keyed_file.h"', False),
    ("app/batch/listings_test.cc", '#include "app/platform/filestore/keyed_file.h"', True),
    ("app/util/KUCALV0R.cc", '#include "app/platform/dates/ceedays.h"', True),
    ("app/util/KUCALV0R.cc", '#include "app/platform/monitor/console.h"', False),
    ("bench/monitor/monitor_bench.cc", '#include "app/platform/testing/test_terminal.h"', True),
    ("app/platform/monitor/task.h", '// #include "app/platform/terminal/screen.h"', True),
    ("app/platform/monitor/task.h", '#include <gtest/gtest.h>', True),
]


def run_tree(path, line):
    with tempfile.TemporaryDirectory() as root:
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full))
        with open(full, "w") as f:
            f.write("#pragma once\n" + line + "\n")
        return check_layering.check(root)


class CheckLayeringTest(unittest.TestCase):
    def test_includes(self):
        for path, line, allowed in CASES:
            with self.subTest(path=path, include=line):
                problems = run_tree(path, line)
                if allowed:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1)
                    header = line.split()[1].strip('"<>')
                    self.assertIn(path + ":2: includes " + header, problems[0])

    def test_a_file_outside_every_layer_is_reported(self):
        problems = run_tree("app/platform/newpart/thing.h", "")
        self.assertEqual(len(problems), 1)
        self.assertIn("app/platform/newpart/thing.h: in no layer", problems[0])


if __name__ == "__main__":
    unittest.main()
