#pragma once
// The message classes in the order that gives them their numbers on the wire. Every program that uses
// the pipes must register the same classes in the same order: a number is only an index into it.

#include "ipc/PipeArchive.h"

// The ordered registration list, built once on first use; immutable afterwards, so any thread may use it.
const PipeArchive::ClassTable& MessageClassTable();

// Registers the message classes with a fresh archive, before a message is written or read.
void RegisterMessageTypes(PipeArchive::OutArchive& archive);
void RegisterMessageTypes(PipeArchive::InArchive& archive);
