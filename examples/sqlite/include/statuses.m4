m4_divert(-1)
# The statuses an order goes through, named once: the CHECK of
# orders.status and the rows of order_statuses both come from this list, so
# they cannot disagree. Include sqlkit.m4 before this file.

m4_define(`ORDER_STATUSES', `new, paid, shipped, cancelled')

# STATUS_COLUMN: an order's status, one of ORDER_STATUSES.
m4_define(`STATUS_COLUMN', `status TEXT NOT NULL DEFAULT SQLKIT_STRING(new)
    CHECK (status IN (SQLKIT_STRINGS(ORDER_STATUSES)))')
m4_divert(0)m4_dnl
