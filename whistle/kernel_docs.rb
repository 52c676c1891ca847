# Documentation of the top-level functions, and of the documentation
# system itself (Kernel.docs, docs_search, export_docs!).
module KernelDocs
  def docs_method_sort_order
    %i[docs_class docs_tick_count docs_global_tick_count docs_puts docs_docs_search docs_export_docs]
  end

  def docs_class
    <<~'DOCS'
      * Kernel
      Functions every file of a game can call: tick counts, logging and the documentation.
      ~docs_classes~, ~docs_search~ and ~export_docs!~ written bare are names of the Console only: in a
      game file or an =--eval= file they are missing, so there write ~Kernel.docs_classes~,
      ~Kernel.docs_search "words"~ and ~$fwx.export_docs!~ (or ~Kernel.export_docs!~).
      #+begin_src ruby
        def tick args
          puts Kernel.tick_count
          puts Kernel.docs_classes if Kernel.tick_count == 0
        end
      #+end_src
    DOCS
  end

  def docs_tick_count
    <<~'DOCS'
      * ~Kernel.tick_count~
      The current tick of the game, 0 at the first tick after a reset (-1 before it).
      #+begin_src ruby
        def tick args
          puts "one second in" if Kernel.tick_count == 60
        end
      #+end_src
    DOCS
  end

  def docs_global_tick_count
    <<~'DOCS'
      * ~Kernel.global_tick_count~
      The tick count since the engine started; a reset does not change it.
      #+begin_src ruby
        def tick args
          args.outputs.labels << { x: 10, y: 710, text: "#{Kernel.global_tick_count}" }
        end
      #+end_src
    DOCS
  end

  def docs_puts
    <<~'DOCS'
      * ~puts~ and ~log_info~
      Write to the Console and to =logs/puts.log=; texts beginning "* INFO:", "* WARNING:" or
      "* ERROR:" are coloured by level.
      #+begin_src ruby
        puts "player spawned"
        log_info "level loaded"
      #+end_src
    DOCS
  end

  def docs_docs_search
    <<~'DOCS'
      * ~docs_search~
      Searches every documentation text for the words and writes the results to
      =docs/search_results.txt=; a block filters the texts instead. In a game file write
      ~Kernel.docs_search~.
      #+begin_src ruby
        docs_search "render target"
        Kernel.docs_search { |text| text.include?("args.state") }
      #+end_src
    DOCS
  end

  def docs_export_docs
    <<~'DOCS'
      * ~export_docs!~
      Writes the documentation as =docs/static/docs.html= (with =docs/static/docs.txt= and the samples
      pages); on one class, its documentation as text. Bare ~export_docs!~ is a Console name: in a
      game file write ~$fwx.export_docs!~ or ~Kernel.export_docs!~.
      #+begin_src ruby
        Kernel.export_docs!
        FWX::Args.export_docs!
        $fwx.open_docs
      #+end_src
    DOCS
  end
end

module Kernel
  extend Docs
  extend KernelDocs
end
