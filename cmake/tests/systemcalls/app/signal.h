#pragma once
// A project header that shares its name with a system header.
