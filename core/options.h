// The options record every subsystem reads.
#pragma once

// One record of flags filled from the command line; read by every subsystem.
// Fields are named after the command words that set them.
struct RunOptions {
    bool rename = false;          // the rename engine runs for every identified image
    bool move = false;            // images keep their names and move into NESRen
    bool moveit = false;          // every identified file moves into the collect folder
    bool inplace = false;         // renamed files stay in their own folder
    bool dirs = false;            // renamed files are sorted by the destination rules
    bool list = false;            // nothing renamed; have and missing reports
    bool listd = false;           // list descends into subfolders
    bool scan = false;            // identified images go to the scan listing
    bool scannew = false;         // the scan listing holds only unknown images
    bool scand = false;           // scan/scannew descend into subfolders
    bool deep = false;            // scannew lists known images too
    bool audit = false;
    bool audit2 = false;          // long names
    bool audit3 = false;          // parenthesised groups
    bool audit4 = false;          // bracketed groups
    bool changes = false;         // write the change log
    bool changesnew = false;      // only changes that alter a name
    bool changesReversed = false; // old name first
    bool quiet = false;
    bool sep = false;             // spaces in new names are treated
    char sepChar = ' ';           // their replacement
    bool nosep = false;           // spaces in new names are removed
    bool nodb = false;            // the state file is neither read nor written
    bool force63 = false;         // shorten names for CD file systems
    bool version = false;
    bool messExport = false;
    bool messRawNames = false;
    bool headers = false;         // header check of every image
    bool headersd = false;        // the header check descends into subfolders
    bool fix = false;             // the header check repairs what it can prove
    bool nes2 = false;            // with fix: iNES 1.0 headers become NES 2.0
    bool conflict = false;        // a forbidden pair of options was given

    // Options (words beginning with '-'), read before the words above.
    bool dryRun = false;          // -n, --dry-run: decide everything, change nothing
    bool undo = false;            // --undo: undo the journal's last run
    bool fixdat = false;          // --fixdat: with list, the missing images also as a DAT (NESMiss.dat)
    bool exportRun = false;       // --export DEST: the collection is read and copied for a device
};
