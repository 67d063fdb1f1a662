// Whether the master has finished bringing the bus up: the scan is over (it reads every
// SII and, for CoE slaves, the PDOs) and the configuration that follows it has brought
// every slave to the state it asks for, or given up on it. Until then a request may meet
// a slave on its way back through INIT. Call under the master lock.
#pragma once

struct BusMaster;
struct BusSlave;

// Brought to its requested state, or given up on (its error flag stops the master
// machine from trying again).
bool SlaveSettled(const BusSlave &slave);
// No scan or configuration running, at least one slave, and every slave settled.
bool BusSettled(const BusMaster &master);
