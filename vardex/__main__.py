from vardex.cli import main

main()
