; Echo firmware for the bridge's tests: a banner after each reset, then every
; byte received is sent back plus one.
        list    p=16f877a
        errorlevel -302         ; the bank is selected with banksel throughout
        #include <p16f877a.inc>
        __config _HS_OSC & _WDT_OFF & _PWRTE_OFF & _LVP_OFF & _BODEN_OFF & _CP_OFF & _CPD_OFF & _WRT_OFF & _DEBUG_OFF

        cblock  0x20
        index
        received
        endc

        org     0x0000
        goto    start

        org     0x0010
start:
        banksel TRISC
        movlw   b'10111111'     ; RC6/TX out, RC7/RX in
        movwf   TRISC
        movlw   d'64'           ; 19231 baud at 20 MHz, BRGH = 1
        movwf   SPBRG
        movlw   (1<<TXEN) | (1<<BRGH)
        movwf   TXSTA
        banksel RCSTA
        movlw   (1<<SPEN) | (1<<CREN)
        movwf   RCSTA
        clrf    index
banner:
        movf    index, w
        call    banner_text
        xorlw   0
        btfsc   STATUS, Z
        goto    echo
        call    send
        incf    index, f
        goto    banner
echo:
        btfsc   RCSTA, OERR
        goto    overrun
        btfss   PIR1, RCIF
        goto    echo
        movf    RCREG, w
        addlw   1
        call    send
        goto    echo
overrun:
        bcf     RCSTA, CREN
        bsf     RCSTA, CREN
        goto    echo

; One byte at a time: gpsim's transmitter can hang when TXREG is written while
; the shift register still sends, so each byte waits until the last has gone.
send:
        banksel TXSTA
send_wait:
        btfss   TXSTA, TRMT
        goto    send_wait
        banksel TXREG
        movwf   TXREG
        return

banner_text:
        addwf   PCL, f
        dt      "ECHO", 0x0D, 0x0A, 0
        end
