# Exports the engine's documentation once the game runs; the developer
# server (switched on from the command line) then serves /docs.html.
def tick args
  return unless Kernel.tick_count == 1

  Kernel.export_docs!
  $fwx.write_file_root('docs_exported.txt', 'yes')
end
