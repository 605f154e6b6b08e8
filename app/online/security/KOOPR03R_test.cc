#include "app/online/security/user_admin_test_kit.h"
