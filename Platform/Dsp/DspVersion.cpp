namespace quorvel::dsp {
// Keeps the library non-empty until the FFT layer lands.
int dspLayerRevision() { return 1; }
}
