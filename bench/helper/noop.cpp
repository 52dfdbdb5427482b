// The smallest Windows console program: the Wine baseline of the helper bench.
int wmain()
{
    return 0;
}
